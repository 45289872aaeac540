# Builds whose bytes do not depend on where or when they ran. Optimised builds write source and
# build paths as relative ones (into __FILE__ and debug information); Debug builds keep them whole
# so that a debugger finds the sources. The build folder is mapped last, so that it wins over the
# source folder it usually lies in. The MinGW linker would stamp the link time into the PE header;
# scripts/package.sh stamps the release's own time when it strips the program.
set(tockmere_mapped_paths $<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>)
add_compile_options("$<${tockmere_mapped_paths}:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
                    "$<${tockmere_mapped_paths}:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")

if(MINGW)
    add_link_options(-Wl,--no-insert-timestamp)
endif()
