# Runs at build time so that every build carries the commit it was built from.
execute_process(COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "0000000000000000000000000000000000000000")
endif()
string(REPLACE "@COMMIT@" "${commit}" info "${INFO}")
string(REPLACE "." ";" parts "${NUMERIC}")
list(LENGTH parts count)
set(has_numeric "true")
if(NUMERIC STREQUAL "")
  set(has_numeric "false")
  set(parts "0;0;0;0")
endif()
foreach(i RANGE 0 3)
  list(LENGTH parts n)
  if(i LESS n)
    list(GET parts ${i} p${i})
  else()
    set(p${i} "-1")
  endif()
endforeach()
set(content "// Generated at build time.
#include \"common/BuildStamp.h\"
namespace Velloran::BuildStamp {
const char* const InformationalVersion = \"${info}\";
const bool HasNumericVersion = ${has_numeric};
const Version NumericVersion{${p0}, ${p1}, ${p2}, ${p3}};
}
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
