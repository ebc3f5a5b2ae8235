# Installs the build into a scratch prefix and checks that the desktop finds
# the program there: the executable, its desktop entry and the icon in every size.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

foreach(path bin/vexlo share/applications/vexlo.desktop share/icons/hicolor/scalable/apps/vexlo.svg)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()

file(READ "${PREFIX}/share/applications/vexlo.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Name=Vexlo" "Exec=vexlo" "Icon=vexlo")
    string(FIND "${entry}" "${line}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "vexlo.desktop lacks \"${line}\"")
    endif()
endforeach()

# A PNG's width and height are the two big-endian words after its IHDR tag.
foreach(size 16 32 48 64 128 256)
    set(png "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/vexlo.png")
    if(NOT EXISTS "${png}")
        message(FATAL_ERROR "not installed: ${png}")
    endif()
    file(READ "${png}" header OFFSET 16 LIMIT 8 HEX)
    math(EXPR expected "${size}" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "0x" "" expected "${expected}")
    string(LENGTH "${expected}" digits)
    math(EXPR pad "8 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    set(word "${zeros}${expected}")
    if(NOT header STREQUAL "${word}${word}")
        message(FATAL_ERROR "${png} is not ${size} by ${size} (${header})")
    endif()
endforeach()
