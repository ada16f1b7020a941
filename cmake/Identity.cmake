# The one rule for every identity the build writes into what it makes: the output of a converter
# or of the shader compiler is named by a digest of all that decides its bytes (its sources and
# headers, the libraries it calls and the settings that change what it writes) and of nothing
# else. The build's own flavour (build type, compiler flags, sanitizers) writes the same bytes,
# so it is never part of one: every build of a checkout shares what another converted.
#
#   delvhold_identity(OUTPUT <file> TEMPLATE <file>
#     IDENTITY <name> FILES <file>... [LIBRARIES <file>...] [SETTINGS <text>...]
#     [IDENTITY <name> ...]...)
#
# writes OUTPUT at build time from TEMPLATE, where @<name>@ becomes 16 hex digits of a SHA-256
# over that identity's record: each setting, then each file and library by name (a file of the
# checkout relative to it, anything else by its own name, a library by the file its link
# resolves to) and the digest of its bytes. Any of them changed writes another identity. What
# each record is made of is written at configure time to <OUTPUT>.inputs, one line each:
# "identity <name>", "setting <text>", "file <path>", "library <path>".
#
# The same file, run as a script, makes OUTPUT from the inputs:
#   cmake -DINPUTS=<file> -DTEMPLATE=<file> -DOUTPUT=<file> -DROOT=<checkout> -P Identity.cmake

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(DELVHOLD_IDENTITY_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

  function(delvhold_identity)
    cmake_parse_arguments(PARSE_ARGV 0 I "" "OUTPUT;TEMPLATE" "")
    set(lines "")
    set(depends "")
    set(kind "")
    foreach(word ${I_UNPARSED_ARGUMENTS})
      if(word MATCHES "^(IDENTITY|FILES|LIBRARIES|SETTINGS)$")
        set(kind ${word})
      elseif(kind STREQUAL "IDENTITY")
        string(APPEND lines "identity ${word}\n")
      elseif(kind STREQUAL "FILES")
        string(APPEND lines "file ${word}\n")
        list(APPEND depends ${word})
      elseif(kind STREQUAL "LIBRARIES")
        get_filename_component(real ${word} REALPATH)
        string(APPEND lines "library ${real}\n")
        list(APPEND depends ${real})
      elseif(kind STREQUAL "SETTINGS")
        string(APPEND lines "setting ${word}\n")
      else()
        message(FATAL_ERROR "delvhold_identity: ${word} outside IDENTITY, FILES, LIBRARIES or SETTINGS")
      endif()
    endforeach()
    # Rewritten only when it changes, so an unchanged configuration builds nothing again.
    file(CONFIGURE OUTPUT ${I_OUTPUT}.inputs CONTENT "${lines}" @ONLY)
    get_filename_component(name ${I_OUTPUT} NAME)
    add_custom_command(OUTPUT ${I_OUTPUT}
      COMMAND ${CMAKE_COMMAND} -DINPUTS=${I_OUTPUT}.inputs -DTEMPLATE=${I_TEMPLATE} -DOUTPUT=${I_OUTPUT}
        -DROOT=${PROJECT_SOURCE_DIR} -P ${DELVHOLD_IDENTITY_SCRIPT}
      DEPENDS ${depends} ${I_OUTPUT}.inputs ${I_TEMPLATE} ${DELVHOLD_IDENTITY_SCRIPT}
      COMMENT "Digesting what decides the bytes behind ${name}"
      VERBATIM)
  endfunction()
  return()
endif()

# Script mode: one digest per identity of INPUTS, put into TEMPLATE.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${INPUTS}" lines)
set(names "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([a-z]+) (.*)$" matched "${line}")
  set(kind "${CMAKE_MATCH_1}")
  set(value "${CMAKE_MATCH_2}")
  if(kind STREQUAL "identity")
    set(current "${value}")
    list(APPEND names "${value}")
    set(record_${current} "")
  elseif(kind STREQUAL "setting")
    string(APPEND record_${current} "setting ${value}\n")
  else()
    file(SHA256 "${value}" digest)
    file(RELATIVE_PATH relative "${ROOT}" "${value}")
    if(relative MATCHES "^\\.\\./" OR IS_ABSOLUTE "${relative}")
      get_filename_component(relative "${value}" NAME)
    endif()
    string(APPEND record_${current} "${kind} ${relative} ${digest}\n")
  endif()
endforeach()
foreach(name IN LISTS names)
  string(SHA256 whole "${record_${name}}")
  string(SUBSTRING "${whole}" 0 16 ${name})
endforeach()
file(READ "${TEMPLATE}" template)
string(CONFIGURE "${template}" text @ONLY)
# An unchanged identity leaves the file's date alone: nothing that includes it builds again.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
