# Checks that the includes between the subsystems of src/ run one way. Run in script mode by
# the build (see CMakeLists.txt) with RULES, a file the configure step writes that sets:
#   SOURCE_DIR        the repository
#   SUBSYSTEMS        the folders of src/
#   USES_<folder>     the folders each may include, as the build declares them
#   SHARED_HEADERS    the shell's headers that every folder above the platform may include,
#                     together with the shell's own headers they include (the records of the
#                     other folders that the job state gathers are not shared: each folder
#                     includes them only along the direction)
# and STAMP, the file to touch when every include is allowed.
# An include against the declared direction stops the build with the file and what the folder
# may include instead.
#
# Within and across the folders, the units include one another without a cycle. A unit is a
# folder's name.h with name.cc, or with the POSIX implementation name_posix.cc and its header
# name_posix.h: the unit of a file is its folder and its name without ".h", ".cc" and
# "_posix". A unit depends on every unit its files include; a cycle stops the build, named
# unit by unit.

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
# Of them, a folder may include the shell's own directly: a header of another folder that the
# job state gathers is included only along the direction.
set(shared_here "${shared}")
list(FILTER shared_here INCLUDE REGEX "^shell/")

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
      if(NOT folder STREQUAL "platform" AND included IN_LIST shared_here)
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

# ---- the units ---------------------------------------------------------------------------
# The unit of a file or an included header, "folder/name".
function(unit_of path out)
  string(REGEX REPLACE "\\.(h|cc)$" "" name "${path}")
  string(REGEX REPLACE "_posix$" "" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The units and what each depends on, in DEPENDS_<unit> (the "/" of the unit spelled "__").
set(units "")
foreach(folder IN LISTS SUBSYSTEMS)
  file(GLOB sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/${folder}/*.h"
       "${SOURCE_DIR}/src/${folder}/*.cc")
  foreach(source IN LISTS sources)
    unit_of("${source}" unit)
    string(REPLACE "/" "__" key "${unit}")
    if(NOT unit IN_LIST units)
      list(APPEND units "${unit}")
      set(DEPENDS_${key} "")
    endif()
    project_includes("${SOURCE_DIR}/src/${source}" includes)
    foreach(included IN LISTS includes)
      unit_of("${included}" other)
      if(NOT other STREQUAL unit AND NOT other IN_LIST DEPENDS_${key})
        list(APPEND DEPENDS_${key} "${other}")
      endif()
    endforeach()
  endforeach()
endforeach()

# The units reachable from `start` over the dependencies.
function(reach start out)
  set(seen "")
  string(REPLACE "/" "__" key "${start}")
  set(pending ${DEPENDS_${key}})
  while(pending)
    list(POP_FRONT pending unit)
    if(unit IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${unit}")
    string(REPLACE "/" "__" key "${unit}")
    list(APPEND pending ${DEPENDS_${key}})
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# A shortest cycle from `start` back to it: "a -> b -> a".
function(cycle_through start out)
  set(seen "")
  set(pending "${start}")
  set(PATH_TO_${start} "${start}")
  while(pending)
    list(POP_FRONT pending unit)
    string(REPLACE "/" "__" key "${unit}")
    foreach(next IN LISTS DEPENDS_${key})
      if(next STREQUAL start)
        set(${out} "${PATH_TO_${unit}} -> ${start}" PARENT_SCOPE)
        return()
      endif()
      if(next IN_LIST seen)
        continue()
      endif()
      list(APPEND seen "${next}")
      set(PATH_TO_${next} "${PATH_TO_${unit}} -> ${next}")
      list(APPEND pending "${next}")
    endforeach()
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Every set of units that lie on cycles together, each named by one cycle through it.
function(unit_cycles out)
  set(placed "")
  set(found "")
  foreach(unit IN LISTS units)
    if(unit IN_LIST placed)
      continue()
    endif()
    cycle_through("${unit}" cycle)
    if(NOT cycle)
      continue()
    endif()
    reach("${unit}" ahead)
    foreach(other IN LISTS ahead)
      reach("${other}" back)
      if(unit IN_LIST back)
        list(APPEND placed "${other}")
      endif()
    endforeach()
    list(APPEND found "${cycle}")
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

unit_cycles(cycles)
if(cycles)
  list(JOIN cycles "\n  " text)
  message(FATAL_ERROR "Units that include one another in a cycle:\n  ${text}")
endif()
file(TOUCH "${STAMP}")
