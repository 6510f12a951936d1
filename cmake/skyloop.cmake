# Shared settings for skyloop's own targets: warnings as errors, optional sanitizers.
function(skyloop_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-unused-parameter
                                           -Wno-missing-field-initializers)
  if(SKYLOOP_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${SKYLOOP_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${SKYLOOP_SANITIZE})
  endif()
endfunction()

if(SKYLOOP_SANITIZE)
  add_compile_options(-fsanitize=${SKYLOOP_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SKYLOOP_SANITIZE})
endif()
