cmake_minimum_required(VERSION 3.25)
# Installs the build into a scratch prefix and checks that a Linux desktop finds Corvane there:
# the programs, the desktop entry and the icon it names.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(entry "${PREFIX}/share/applications/com.dunvik.corvane.desktop")
foreach(path bin/corvane bin/corvane-backend share/applications/com.dunvik.corvane.desktop
             share/icons/hicolor/scalable/apps/com.dunvik.corvane.svg)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
file(STRINGS "${entry}" lines)
foreach(expected "Exec=corvane" "Icon=com.dunvik.corvane" "Type=Application" "Name=Corvane")
    if(NOT expected IN_LIST lines)
        message(FATAL_ERROR "${entry} lacks the line ${expected}")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
