// Number conversions that read the same text in every locale: the C locale's
// rules, whatever locale the process (or a program embedding the library,
// or Python) has set.
#pragma once

namespace symdyn {

// std::strtod under the C locale: '.' is the decimal point.
double strtod_c(const char* text, char** end);

}  // namespace symdyn
