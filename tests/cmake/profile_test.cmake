# cmake -DCORVANE_SOURCE_DIR=... -DWORK=... -P profile_test.cmake
# Switching the profile of an existing build folder: the address follows the
# profile unless the user set it.
set(project ${CMAKE_CURRENT_LIST_DIR}/profile)

function(configure folder expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${folder}
                          -DCORVANE_SOURCE_DIR=${CORVANE_SOURCE_DIR} ${ARGN}
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "configuring ${folder} ${ARGN} failed")
  endif()
  file(READ ${folder}/address.txt address)
  if(NOT address STREQUAL expected)
    message(FATAL_ERROR "${ARGN}: the address is \"${address}\", not \"${expected}\"")
  endif()
endfunction()

set(dev "http://127.0.0.1:18401")
set(release "https://account.corvane.example")
set(own "https://account.other.example")
file(REMOVE_RECURSE ${WORK})

# Dev, then release, then dev again: the default each time.
configure(${WORK}/switch ${dev} -DPROFILE=dev)
configure(${WORK}/switch ${release} -DPROFILE=release)
configure(${WORK}/switch ${dev} -DPROFILE=dev)
# The user's own address stays through every switch.
configure(${WORK}/own ${own} -DPROFILE=dev -DADDRESS=${own})
configure(${WORK}/own ${own} -DPROFILE=release)
configure(${WORK}/own ${own} -DPROFILE=dev)
# Set later on a folder that already follows the profile: kept too.
configure(${WORK}/switch ${own} -DADDRESS=${own})
configure(${WORK}/switch ${own} -DPROFILE=release)
# A folder from before the defaults were recorded follows as well.
configure(${WORK}/old ${dev} -DPROFILE=dev -DOLD_STYLE=ON)
configure(${WORK}/old ${release} -DPROFILE=release -DOLD_STYLE=OFF)
file(REMOVE_RECURSE ${WORK})
