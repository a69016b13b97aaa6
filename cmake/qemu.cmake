# rowgen_use_qemu(CPU): runs what a cross build makes under qemu-user's
# emulator for CPU (qemu-CPU-static, Debian: qemu-user-static), when it is
# installed, so that ctest can run the tests. Without binfmt_misc, which
# containers rarely have, a program started by an emulated test is not
# emulated by itself: tests/CMakeLists.txt starts rowgen through a launcher.
macro(rowgen_use_qemu cpu)
  find_program(ROWGEN_QEMU NAMES qemu-${cpu}-static qemu-${cpu})
  if(ROWGEN_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ROWGEN_QEMU})
  endif()
endmacro()
