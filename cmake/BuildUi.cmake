# Builds the front end into OUT_DIR (cmake -P): installs its packages when they are missing or
# older than the lock file, then type-checks and bundles it.
#   -DNPM=<npm> -DUI_DIR=<ui folder> -DOUT_DIR=<output folder>
foreach(var NPM UI_DIR OUT_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "BuildUi.cmake needs -D${var}=")
  endif()
endforeach()

set(installed "${UI_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  message(STATUS "Installing the front end's packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()

execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir
                WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the front end's build failed")
endif()
