# Warnings are errors on both compilers (g++, MinGW g++ and clang for the fuzzers); every target of
# ours calls tockmere_strict(). In our C++, conversions that may change a value or its sign are
# spelled out. C here is only what tools generate (the GTK icon's resource bundle), which gets the
# common set.
function(tockmere_strict target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
        $<$<COMPILE_LANGUAGE:CXX>:-Wpedantic -Wshadow -Wconversion -Wsign-conversion
                                  -Wold-style-cast>)
endfunction()
