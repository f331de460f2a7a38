# The terminal setup form (ncurses), a library of its own so that the
# command-line tool and its tests link it without the rest of the CLI.
find_package(Curses REQUIRED)
add_library(kavrel_setup_terminal_form STATIC ${CMAKE_CURRENT_LIST_DIR}/setup_terminal_form.cpp
            ${CMAKE_CURRENT_LIST_DIR}/device_choice_field.cpp)
target_link_libraries(kavrel_setup_terminal_form PUBLIC kavrel_core PRIVATE ${CURSES_LIBRARIES})
target_include_directories(kavrel_setup_terminal_form PRIVATE ${CURSES_INCLUDE_DIRS})
