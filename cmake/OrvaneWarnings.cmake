# Applied to every target of the project (not to imported ones).
add_compile_options(-Wall -Wextra -Wshadow)
if(ORVANE_WERROR)
  add_compile_options(-Werror)
endif()
if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
# Fast and plain arithmetic paths must give bit-identical results.
add_compile_options(-ffp-contract=off)
