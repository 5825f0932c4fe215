# The stand-ins for the programs that find XQuartz's display and quit XQuartz, beside the open stand-in.
foreach(stand_in launchctl osascript)
  add_executable(velmora_${stand_in}_stand_in ${CMAKE_CURRENT_LIST_DIR}/${stand_in}_stand_in.cpp)
  velmora_warnings(velmora_${stand_in}_stand_in)
  set_target_properties(velmora_${stand_in}_stand_in PROPERTIES
    OUTPUT_NAME ${stand_in} RUNTIME_OUTPUT_DIRECTORY ${VELMORA_STAND_IN_DIR})
endforeach()
