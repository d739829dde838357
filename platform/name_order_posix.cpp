// The POSIX backend of name_order.h: ASCII letters folded, runs of digits by their value.
#include "platform/name_order.h"

#include <cstddef>
#include <string>

namespace migratus::platform {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

unsigned char Folded(char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The end of the run of digits that starts at `pos`.
std::size_t DigitsEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsDigit(text[pos]))
    ++pos;
  return pos;
}

// The digits of a run without its leading zeros (one zero of a run of zeros stays).
std::string_view Significant(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(first);
}

// Negative, zero or positive as `a` comes before, with or after `b` in NameBefore's order
// before its tie-break.
int CompareNames(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::size_t a_end = DigitsEnd(a, i), b_end = DigitsEnd(b, j);
      const std::string_view x = Significant(a.substr(i, a_end - i));
      const std::string_view y = Significant(b.substr(j, b_end - j));
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int order = x.compare(y); order != 0) return order;
      i = a_end;
      j = b_end;
      continue;
    }
    if (Folded(a[i]) != Folded(b[j])) return Folded(a[i]) < Folded(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  return (i < a.size()) - (j < b.size());
}

}  // namespace

bool NameBefore(std::string_view a, std::string_view b) {
  const int order = CompareNames(a, b);
  return order != 0 ? order < 0 : a < b;
}

}  // namespace migratus::platform
