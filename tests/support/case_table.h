// Tables of cases for GoogleTest. A case with a `name` prints as that name,
// in failure messages and in the test names CTest lists; a table's test has
// its case at hand as `c`.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string_view>

// In the including file's own unnamed namespace, where its case types are,
// so that GoogleTest finds it for them and prefers it to its own printer.
namespace {

template <typename Case>
requires requires(const Case& c)
{
  {
    c.name
    } -> std::convertible_to<std::string_view>;
}
void
PrintTo(const Case& c, std::ostream* os)
{
  *os << c.name;
}

} // namespace

namespace testing_support {

template <typename Case>
class CaseTable : public testing::TestWithParam<Case>
{
protected:
  const Case& c = testing::TestWithParam<Case>::GetParam();
};

} // namespace testing_support
