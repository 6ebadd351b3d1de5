# Installs the page's npm packages unless node_modules is already newer than the lock file (the set-up
# script, or an earlier build, has just installed them). A script of its own rather than a shell line,
# so that every generator runs it the same way, whatever its quoting rules.
#   cmake -DNPM=<npm> -DPAGE=<frontend folder> -P page_npm_ci.cmake
set(marker "${PAGE}/node_modules/.package-lock.json")
set(lock "${PAGE}/package-lock.json")
if(EXISTS "${marker}" AND NOT "${lock}" IS_NEWER_THAN "${marker}")
  return()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${PAGE}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${rc}) in ${PAGE}")
endif()
