# Builds the front end with Vite and compiles the output into one C file
# holding a compressed GLib resource bundle.
if(NOT EXISTS ${FRONTEND_DIR}/node_modules/.package-lock.json
   OR ${FRONTEND_DIR}/package-lock.json IS_NEWER_THAN ${FRONTEND_DIR}/node_modules/.package-lock.json)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND_DIR}")
  endif()
endif()
file(REMOVE_RECURSE ${OUT_DIR}/dist)
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT_DIR}/dist --emptyOutDir
                WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "the front-end build failed")
endif()
file(GLOB_RECURSE assets RELATIVE ${OUT_DIR}/dist ${OUT_DIR}/dist/*)
list(SORT assets)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/tonewarden/tessarine/frontend\">\n")
foreach(asset ${assets})
  string(APPEND xml "    <file compressed=\"true\">${asset}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUT_DIR}/frontend.gresource.xml "${xml}")
execute_process(COMMAND ${COMPILER} --generate-source --sourcedir=${OUT_DIR}/dist --target=${OUTPUT}
                        --c-name=tessarine_frontend ${OUT_DIR}/frontend.gresource.xml
                RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "glib-compile-resources failed")
endif()
