# The one list of warnings; every target of the project gets it through hailpost_warnings.
add_library(hailpost_warnings INTERFACE)
target_compile_options(hailpost_warnings INTERFACE
    -Wall -Wextra -Wpedantic
    -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
    -Wimplicit-fallthrough)
