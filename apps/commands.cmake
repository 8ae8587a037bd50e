# Reads the command table apps/commands.tsv (the single list of secstruct's commands) and makes
# from it:
#   SECSTRUCT_WORKFLOWS        "SCRIPT INSTALLED_NAME" of every script of workflows/ (workflows
#                              and stages), for their installation and the tests;
#   SECSTRUCT_FRONT_PROGRAMS   the standalone programs run under the front door (checked against
#                              the programs apps/ builds);
#   BUILD/apps/command_table.inc  the rows for secstruct (apps/command_table.h), one macro call
#                              each: SECSTRUCT_OWN_COMMAND(NAME, SUMMARY, FUNCTION, USAGE),
#                              SECSTRUCT_PROGRAM_COMMAND(NAME, INSTALLED, SUMMARY, FUNCTION, FRAME),
#                              SECSTRUCT_WORKFLOW_COMMAND(NAME, INSTALLED, SCRIPT, SUMMARY).
# A malformed row stops the configuration with a message naming it.
set(SECSTRUCT_COMMAND_TABLE ${PROJECT_SOURCE_DIR}/apps/commands.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SECSTRUCT_COMMAND_TABLE})

function(secstruct_c_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

file(READ ${SECSTRUCT_COMMAND_TABLE} table)
# A summary may hold ';', CMake's list separator: carried through as a placeholder.
string(REPLACE ";" "<semicolon>" table "${table}")
string(REPLACE "\n" ";" table "${table}")
set(SECSTRUCT_WORKFLOWS)
set(SECSTRUCT_FRONT_PROGRAMS)
set(rows "// Made by CMake from apps/commands.tsv; edit that table, not this file.\n")
set(names)
set(number 0)
foreach(line IN LISTS table)
  math(EXPR number "${number} + 1")
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 5)
    message(FATAL_ERROR "apps/commands.tsv:${number}: ${count} fields, not 5 (name, kind, "
                        "installed, runs, summary; separated by one tab)")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 kind)
  list(GET fields 2 installed)
  list(GET fields 3 runs)
  list(GET fields 4 summary)
  string(REPLACE "<semicolon>" ";" summary "${summary}")
  if(line MATCHES "@")
    message(FATAL_ERROR "apps/commands.tsv:${number}: '@' is not allowed in the table (the rows "
                        "are written with file(CONFIGURE ... @ONLY))")
  endif()
  if(name IN_LIST names)
    message(FATAL_ERROR "apps/commands.tsv:${number}: the command ${name} is listed twice")
  endif()
  list(APPEND names ${name})
  secstruct_c_string("${name}" c_name)
  secstruct_c_string("${installed}" c_installed)
  secstruct_c_string("${summary}" c_summary)
  if(kind STREQUAL "command" OR kind STREQUAL "program")
    separate_arguments(runs)
    list(LENGTH runs count)
    if(NOT count EQUAL 2)
      message(FATAL_ERROR "apps/commands.tsv:${number}: ${name} runs '${runs}': give its "
                          "function and its usage (command) or frame (program)")
    endif()
    list(GET runs 0 function)
    list(GET runs 1 extra)
  endif()
  if(kind STREQUAL "command")
    string(APPEND rows "SECSTRUCT_OWN_COMMAND(${c_name}, ${c_summary}, ${function}, ${extra})\n")
  elseif(kind STREQUAL "program")
    list(APPEND SECSTRUCT_FRONT_PROGRAMS ${installed})
    string(APPEND rows "SECSTRUCT_PROGRAM_COMMAND(${c_name}, ${c_installed}, ${c_summary}, "
                       "${function}, ${extra})\n")
  elseif(kind STREQUAL "workflow" OR kind STREQUAL "stage")
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${runs})
      message(FATAL_ERROR "apps/commands.tsv:${number}: ${name} runs ${runs}, which is missing")
    endif()
    list(APPEND SECSTRUCT_WORKFLOWS "${runs} ${installed}")
    if(kind STREQUAL "workflow")
      secstruct_c_string("${runs}" c_runs)
      string(APPEND rows "SECSTRUCT_WORKFLOW_COMMAND(${c_name}, ${c_installed}, ${c_runs}, "
                         "${c_summary})\n")
    endif()
  else()
    message(FATAL_ERROR "apps/commands.tsv:${number}: ${name} is of kind '${kind}'; the kinds "
                        "are command, program, workflow and stage")
  endif()
endforeach()
# Rewritten only when it changes, so that an unchanged table rebuilds nothing.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/apps/command_table.inc CONTENT "${rows}" @ONLY)
