# Applied to every target of the project (not to imported ones).
add_compile_options(-Wall -Wextra -Wshadow)
# GCC's -Wconversion for the library, the tool, the virtual camera, the
# benchmarks and the tests (each adds it for its own directory). Clang's flag
# of that name also warns on every sign change, which this code does not ask for.
set(ORVANE_CONVERSION_WARNINGS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ORVANE_CONVERSION_WARNINGS -Wconversion)
endif()
if(ORVANE_WERROR)
  add_compile_options(-Werror)
endif()
if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(ORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ORVANE_COVERAGE)
  add_compile_options(--coverage -fprofile-update=atomic)  # atomic: the tests run threads
  add_link_options(--coverage)
endif()
if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  # Coverage for libFuzzer in everything the targets link; the targets add the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The sources silence some GCC-only warnings by name, which clang does not know.
  add_compile_options(-Wno-unknown-warning-option)
endif()
# Fast and plain arithmetic paths must give bit-identical results.
add_compile_options(-ffp-contract=off)
