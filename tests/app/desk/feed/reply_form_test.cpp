// The reply dialog's form: what it takes, what it refuses and with which words, and that it
// hands a form on once however often it is pressed.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "desk/feed/reply_form.h"
#include "test_cloud.h"
#include "ui/kit.h"

namespace vantor {
namespace {

struct FeeCase {
  const char* typed;
  std::optional<qint64> fee;  // none: refused
};

TEST(ReplyForm, TheFeeIsAWholeNumberOfDinarsTheBackendTakes) {
  const FeeCase cases[] = {
      {"0", 0},
      {"2500", 2500},
      {" 2500 ", 2500},
      {"+15", 15},
      {"-0", 0},
      {"10000000", 10000000},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"25a", std::nullopt},
      {"2.5", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"10000001", std::nullopt},
      // The three digit sets, as pharmacists type them, mixed too.
      {"٢٥٠٠", 2500},
      {"۲۵۰۰", 2500},
      {"2٥00", 2500},
      {" ٠ ", 0},
      {"١٠٠٠٠٠٠٠", 10000000},
      {"١٠٠٠٠٠٠١", std::nullopt},
      {"-٥", std::nullopt},
      {"\u200F٢٥٠٠", 2500},  // a direction mark the keyboard put in
      {"٢٫٥", std::nullopt},
  };
  for (const FeeCase& c : cases) {
    SCOPED_TRACE(c.typed);
    const ReplyCheck check = checkReply(QStringLiteral("متوفر"), QString::fromUtf8(c.typed), true);
    if (c.fee) {
      ASSERT_TRUE(check.input.has_value());
      EXPECT_EQ(check.input->deliveryFee, c.fee);
    } else {
      EXPECT_FALSE(check.input.has_value());
      EXPECT_EQ(check.refusal, QStringLiteral("أدخل أجور التوصيل رقماً صحيحاً أو 0 للخدمة المجانية"));
    }
  }
}

TEST(ReplyForm, WithoutDeliveryTheFeeIsNotReadAndTheNoteIsBounded) {
  const ReplyCheck noDelivery =
      checkReply(QStringLiteral("  متوفر بسعر 9000  "), QStringLiteral("abc"), false);
  ASSERT_TRUE(noDelivery.input.has_value());
  EXPECT_FALSE(noDelivery.input->deliveryFee.has_value());
  EXPECT_EQ(noDelivery.input->note, QStringLiteral("متوفر بسعر 9000"));

  // 500 characters (after trimming) go; 501 do not. Characters, not UTF-16 units.
  const QString emoji = QString::fromUtf8("💊");
  EXPECT_TRUE(checkReply(QString(500, QChar(u'ع')) + QStringLiteral("   "), {}, false).input.has_value());
  EXPECT_TRUE(checkReply(emoji.repeated(500), {}, false).input.has_value());
  const ReplyCheck tooLong = checkReply(QString(501, QChar(u'ع')), {}, false);
  EXPECT_FALSE(tooLong.input.has_value());
  EXPECT_EQ(tooLong.refusal, QStringLiteral("يجب ألا تتجاوز الملاحظة 500 حرف."));
  EXPECT_TRUE(checkReply(QString(), {}, false).input.has_value());  // an empty note is a reply too
}

TEST(ReplyForm, TheDialogRefusesWithARedBarAndHandsAFormOnOnce) {
  testing::TestCloud cloud;
  testing::TestDevice device(cloud);
  Kit kit(device.services());
  ReplyDialogState form;
  form.setPharmacyDelivers(true);
  form.attach(kit);
  QSignalSpy accepted(&form, &ReplyDialogState::accepted);

  form.submit(QStringLiteral("متوفر"), QStringLiteral("10000001"));
  EXPECT_EQ(accepted.count(), 0);
  EXPECT_EQ(form.refusal(), QStringLiteral("أدخل أجور التوصيل رقماً صحيحاً أو 0 للخدمة المجانية"));
  EXPECT_EQ(kit.messageBars()->kind(), MessageBars::Kind::Failure);
  EXPECT_EQ(kit.messageBars()->text(), form.refusal());

  form.submit(QStringLiteral("متوفر"), QStringLiteral("0"));
  form.submit(QStringLiteral("متوفر"), QStringLiteral("0"));
  ASSERT_EQ(accepted.count(), 1);
  EXPECT_TRUE(form.refusal().isEmpty());
  const QVariantMap answer = accepted.at(0).at(0).toMap();
  EXPECT_EQ(answer.value("note"), QStringLiteral("متوفر"));
  EXPECT_EQ(answer.value("fee"), QStringLiteral("0"));
}

}  // namespace
}  // namespace vantor
