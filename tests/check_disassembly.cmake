# Reads the built LIBRARY: the Trelvane function makes no calls (and on
# 32-bit x86 uses no x87), nothing in the file writes a floating-point control
# register, as start-up code such as crtfastmath.o or _fpreset would, and an
# ELF library exports Trelvane alone.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()
string(REGEX MATCH "<_?Trelvane(@[0-9]+)?>:\n([^\n]+\n)+" body "${listing}")
if(body STREQUAL "")
  message(FATAL_ERROR "no Trelvane function in the disassembly of ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*\t(call|callq|bl|blr|blx|jmp[^\n]*@plt)[ \t][^\n]*" calls "${body}")
if(calls)
  message(FATAL_ERROR "Trelvane makes calls:\n${calls}")
endif()
# x87 instructions (all named f...) would hold intermediates in 80 bits.
string(REGEX MATCHALL "[^\n]*\tf[a-z0-9]+[ \t][^\n]*" x87 "${body}")
if(x87 AND listing MATCHES "file format (elf32-i386|pei-i386)")
  message(FATAL_ERROR "Trelvane uses x87 arithmetic:\n${x87}")
endif()
string(REGEX MATCHALL "[^\n]*\t(ldmxcsr|vldmxcsr|fldcw|fninit|finit|fldenv|frstor|fxrstor|msr[ \t]+fpcr)[ \t\n][^\n]*"
       control "${listing}")
if(control)
  message(FATAL_ERROR "${LIBRARY} writes floating-point control state:\n${control}")
endif()
string(REGEX MATCHALL "\n" lines "${body}")
list(LENGTH lines count)
if(listing MATCHES "file format elf")
  execute_process(COMMAND ${OBJDUMP} -T ${LIBRARY} OUTPUT_VARIABLE symbols)
  string(REGEX MATCHALL "\n[0-9a-f]+ [^\n]*[\t ]\\.text[^\n]*" exported "${symbols}")
  list(LENGTH exported n)
  if(NOT n EQUAL 1 OR NOT exported MATCHES " Trelvane$")
    message(FATAL_ERROR "${LIBRARY} exports more than Trelvane:\n${exported}")
  endif()
endif()
message(STATUS "Trelvane: ${count} instructions, no calls, no FP control writes")
