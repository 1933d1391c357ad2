// The tests run on the thread of a QCoreApplication: that thread stands for the UI thread, and
// the client's results reach it through the application's event queue. The process holds gRPC
// for its whole run and lets it go last, so that gRPC's own threads are finished before exit.
#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  grpc_init();
  int result = 0;
  {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  grpc_shutdown_blocking();
  return result;
}
