# Draws the icons into SCRATCH with TOOL and compares each with the one kept
# in ICONS: a difference means the PNG files were not redrawn after the SVG
# changed (cmake --build BUILD --target make-icons).
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${TOOL} ${ICONS}/quillory.svg ${SCRATCH} RESULT_VARIABLE drawn)
if(NOT drawn EQUAL 0)
  message(FATAL_ERROR "make-icon failed: ${drawn}")
endif()
foreach(size 16 32 48 64 128 256)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                          ${SCRATCH}/quillory-${size}.png ${ICONS}/quillory-${size}.png
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "resources/icons/quillory-${size}.png is not what quillory.svg draws")
  endif()
endforeach()
