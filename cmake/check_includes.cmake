# Checks that the includes between the subsystems of src/ run one way. Run in script mode by
# the build (see CMakeLists.txt) with RULES, a file the configure step writes that sets:
#   SOURCE_DIR        the repository
#   SUBSYSTEMS        the folders of src/
#   USES_<folder>     the folders each may include, as the build declares them
#   SHARED_HEADERS    the shell's headers that every folder above the platform may include,
#                     together with everything they include themselves (the job state and
#                     the records it holds)
# and STAMP, the file to touch when every include is allowed.
# An include against the declared direction stops the build with the file, the line and what
# the folder may include instead.

cmake_minimum_required(VERSION 3.25)
include("${RULES}")

# The headers a file includes from src/, in the form "folder/name.h".
function(project_includes file out)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/[^\"]+\"")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" name "${line}")
    list(APPEND found "${name}")
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The shared headers and everything they include, followed through src/.
set(shared "")
set(pending ${SHARED_HEADERS})
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST shared OR NOT EXISTS "${SOURCE_DIR}/src/${header}")
    continue()
  endif()
  list(APPEND shared "${header}")
  project_includes("${SOURCE_DIR}/src/${header}" more)
  list(APPEND pending ${more})
endwhile()

set(faults "")
foreach(folder IN LISTS SUBSYSTEMS)
  file(GLOB sources "${SOURCE_DIR}/src/${folder}/*.h" "${SOURCE_DIR}/src/${folder}/*.cc")
  foreach(source IN LISTS sources)
    project_includes("${source}" includes)
    foreach(included IN LISTS includes)
      string(REGEX REPLACE "/.*" "" target "${included}")
      if(target STREQUAL folder OR target IN_LIST USES_${folder})
        continue()
      endif()
      if(NOT folder STREQUAL "platform" AND included IN_LIST shared)
        continue()
      endif()
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
      list(JOIN USES_${folder} ", " allowed)
      list(APPEND faults "${shown} includes \"${included}\" (src/${folder} may include itself, the shared shell headers and: ${allowed})")
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the direction of the subsystems:\n  ${text}")
endif()
file(TOUCH "${STAMP}")
