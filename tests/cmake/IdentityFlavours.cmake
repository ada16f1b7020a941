# Builds of other flavours share every identity but not the flavour: the checkout is configured
# again with OTHER (another build type and sanitizer setting), and what its identities are made
# from must read as this build's, while the helper's flavour must not.
#   cmake -DROOT=<checkout> -DBUILT=<this build> -DWORK=<scratch folder> -DGENERATOR=Ninja
#         -DCOMPILER=<c++> -DCCOMPILER=<cc> -DOTHER=<-Dname=value|...> -P IdentityFlavours.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
string(REPLACE "|" ";" other "${OTHER}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${ROOT} -B ${WORK} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER}
    -DCMAKE_C_COMPILER=${CCOMPILER} -DDELVHOLD_TESTS=OFF -DDELVHOLD_BENCHMARKS=OFF ${other}
  RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "configuring with ${OTHER} failed:\n${log}")
endif()
# An identity is made at build time from its inputs alone (cmake/Identity.cmake), and both
# builds read the same checkout: the same inputs make the same identity.
foreach(file generated/CompilerIdentity.cpp.inputs generated/engine/ConversionIdentities.h.inputs)
  file(READ ${BUILT}/${file} mine)
  file(READ ${WORK}/${file} theirs)
  if(NOT mine STREQUAL theirs)
    message(FATAL_ERROR "${file} differs with ${OTHER}:\n${mine}\n---\n${theirs}")
  endif()
endforeach()
file(READ ${BUILT}/generated/CompilerFlavour.cpp mine)
file(READ ${WORK}/generated/CompilerFlavour.cpp theirs)
if(mine STREQUAL theirs)
  message(FATAL_ERROR "the helper's flavour is the same with ${OTHER}: a helper of that build would be taken")
endif()
file(REMOVE_RECURSE "${WORK}")
