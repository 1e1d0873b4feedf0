# Builds the Debian package of the build tree with cpack, unpacks it and
# checks that what it holds is what cmake --install installs, that the
# program and its manual page work from there, and that lintian finds no
# error in it.
cmake_minimum_required(VERSION 3.25)
set(work "${BUILD_DIR}/package-test")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

function(fail text)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "${text}")
endfunction()

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT" "COMMAND")
  execute_process(COMMAND ${arg_COMMAND} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("${arg_COMMAND} failed (${status}): ${errors}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${output}" PARENT_SCOPE)
  endif()
endfunction()

run(COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${work}")
file(GLOB packages "${work}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  fail("cpack made ${count} packages: ${packages}")
endif()

foreach(field Package Version Maintainer Description Section)
  run(COMMAND dpkg-deb -f ${packages} ${field} OUTPUT value)
  string(STRIP "${value}" value)
  set(${field} "${value}")
endforeach()
if(NOT Package STREQUAL "zivo" OR NOT Version STREQUAL "9.2")
  fail("the package is ${Package} ${Version}")
endif()
if(NOT Maintainer MATCHES "^[^<]+ <[^>]+@[^>]+>$" OR NOT Description MATCHES "^full-screen directory lister")
  fail("maintainer \"${Maintainer}\", description \"${Description}\"")
endif()

run(COMMAND dpkg-deb -x ${packages} "${work}/root")
set(root "${work}/root/usr")

# The same files as an install under a prefix.
run(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${work}/installed")
file(GLOB_RECURSE packaged RELATIVE "${root}" "${root}/*")
file(GLOB_RECURSE installed RELATIVE "${work}/installed" "${work}/installed/*")
list(SORT packaged)
list(SORT installed)
if(NOT packaged STREQUAL installed OR NOT "bin/zivo" IN_LIST packaged)
  fail("the package holds ${packaged}; an install gives ${installed}")
endif()

# A program linked to shared libraries depends on the packages that hold
# them; a static one on none.
run(COMMAND readelf -d "${root}/bin/zivo" OUTPUT dynamic)
execute_process(COMMAND dpkg-deb -f ${packages} Depends OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
if(dynamic MATCHES "\\(NEEDED\\)" AND NOT depends MATCHES "libc6")
  fail("a dynamic zivo whose package depends on nothing: \"${depends}\"")
endif()
if(NOT dynamic MATCHES "\\(NEEDED\\)" AND NOT depends STREQUAL "")
  fail("a static zivo whose package depends on ${depends}")
endif()

run(COMMAND "${root}/bin/zivo" --version OUTPUT version)
if(NOT version STREQUAL "zivo 9.2\n")
  fail("the packaged zivo --version gave: ${version}")
endif()
run(COMMAND ${CMAKE_COMMAND} -E env MANPAGER=cat PAGER=cat MANWIDTH=80 man -l "${root}/share/man/man1/zivo.1.gz"
    OUTPUT manual)
if(NOT manual MATCHES "NAME\n +zivo - full-screen directory lister")
  fail("man -l on the packaged page gave: ${manual}")
endif()

# No lintian error at all: the placeholder maintainer (CPACK_PACKAGE_CONTACT)
# is on a reserved domain, so the control file and the changelog pass too.
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  file(REMOVE_RECURSE "${work}")
  message("SKIP lintian: not installed (scripts/test installs it)")
  return()
endif()
# lintian exits with 2 on an error it shows, and with 1 when it fails.
execute_process(COMMAND "${LINTIAN}" --no-cfg ${packages}
                OUTPUT_VARIABLE hints ERROR_VARIABLE errors RESULT_VARIABLE status)
string(REGEX MATCHALL "(^|\n)E: [^\n]*" found "${hints}")
if(found OR NOT status EQUAL 0)
  fail("lintian (${status}) on the package:\n${hints}${errors}")
endif()
file(REMOVE_RECURSE "${work}")
