# cmake -DSOURCE_DIR=... -DGIT_EXECUTABLE=... -DPROJECT_VERSION=... -DTEMPLATE=... -DOUTPUT=...
#   -P version.cmake
# Writes OUTPUT from TEMPLATE with SECSTRUCT_VERSION: PROJECT_VERSION, then "+" and the git
# description of SOURCE_DIR with its dashes as dots (0.3.0+437d09f, 0.3.0+437d09f.dirty) when it
# is a checkout and git is at hand; PROJECT_VERSION alone otherwise (a source tarball).
set(SECSTRUCT_VERSION "${PROJECT_VERSION}")
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --dirty
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE description
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0 AND description)
    string(REPLACE "-" "." description "${description}")
    set(SECSTRUCT_VERSION "${PROJECT_VERSION}+${description}")
  endif()
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
