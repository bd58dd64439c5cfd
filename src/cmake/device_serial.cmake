# Manufacturer registration codes of the device serial number (NN-NNNN), set per installation.
set(KORVENA_MRC_CODE_ENV2 "01-0001" CACHE STRING "Manufacturer registration code for environment id 2")
set(KORVENA_MRC_CODE_ENV_GROUP "02-0001" CACHE STRING "Manufacturer registration code for environment ids 6, 7, 11 and 12")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/services/mrc_service.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  KORVENA_MRC_CODE_ENV2="${KORVENA_MRC_CODE_ENV2}" KORVENA_MRC_CODE_ENV_GROUP="${KORVENA_MRC_CODE_ENV_GROUP}")
