# Shared CMake functions of the project's libraries, programs and tests.

# Warnings as errors for the program's own code; GoogleTest keeps its own flags.
function(orbwin_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wmissing-declarations -Werror)
endfunction()

# nlohmann-json for a target (the board descriptions of the simulator, romkit's plans). The
# native build takes the installed CMake package. The mingw toolchains search only their own
# roots, and adding /usr/include itself would bring in the host's C library headers, so the
# cross builds see the header-only library through a directory that holds nothing but a link
# to the host's copy.
function(orbwin_use_nlohmann_json target scope)
  if(CMAKE_CROSSCOMPILING)
    set(root ${CMAKE_BINARY_DIR}/nlohmann-json)
    if(NOT EXISTS ${root}/nlohmann)
      file(MAKE_DIRECTORY ${root})
      file(CREATE_LINK /usr/include/nlohmann ${root}/nlohmann SYMBOLIC)
    endif()
    target_include_directories(${target} SYSTEM ${scope} ${root})
  else()
    find_package(nlohmann_json 3 REQUIRED)
    target_link_libraries(${target} ${scope} nlohmann_json::nlohmann_json)
  endif()
endfunction()
