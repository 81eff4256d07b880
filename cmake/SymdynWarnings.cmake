# One INTERFACE target carries the project's warning flags; every target of the
# project links it privately so consumers never inherit them.
add_library(symdyn_warnings INTERFACE)
target_compile_options(symdyn_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(SYMDYN_WERROR)
  target_compile_options(symdyn_warnings INTERFACE -Werror)
endif()
install(TARGETS symdyn_warnings EXPORT symdynTargets)
