// Questions about values as the database client hands them over.
#pragma once

#include <QVariant>

namespace vantor {

// A number of any of the kinds a value may come in (the database gives 64-bit integers and
// doubles; values the program made itself may be any other).
bool isNumber(const QVariant& value);

// A number with a fraction part (double or float).
bool isFloatingNumber(const QVariant& value);

}  // namespace vantor
