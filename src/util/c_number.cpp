// strtod under the C locale, through a locale object made once.
#include "util/c_number.hpp"

#include <locale.h>
#include <stdlib.h>

namespace symdyn {

double strtod_c(const char* text, char** end) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return ::strtod_l(text, end, c_locale);
}

}  // namespace symdyn
