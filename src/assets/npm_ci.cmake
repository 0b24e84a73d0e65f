# Installs the page's packages only when they are missing or the lock file
# changed since they were installed (npm keeps a copy of it in node_modules).
set(_lock "${UI}/package-lock.json")
set(_installed "${UI}/node_modules/.package-lock.json")
if(NOT EXISTS "${_installed}" OR "${_lock}" IS_NEWER_THAN "${_installed}")
  message(STATUS "npm ci in ${UI}")
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY "${UI}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI}")
  endif()
endif()
