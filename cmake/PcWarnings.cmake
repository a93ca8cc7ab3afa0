# Our own code is built with these warnings (not third-party sources built beside it). With
# PC_WERROR (on in the presets, CI and make test) they are errors, so that the tree stays
# warning-free; a plain configure leaves it off, so that a newer compiler's new warning does
# not stop a packager's build.
option(PC_WERROR "Treat warnings in our own code as errors" OFF)
function(pc_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wformat=2
                                           $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
  if(PC_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
