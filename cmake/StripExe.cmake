# Runs after the launcher is linked. The executable players download carries
# no symbols; they are kept in <exe>.debug beside it for crash analysis, and
# the executable names that file in its .gnu_debuglink section so a debugger
# finds it. The size before stripping is recorded for bench/run.
#   cmake -DEXE=<exe> -DOBJCOPY=<objcopy> -DSTRIP=<strip> -P StripExe.cmake
get_filename_component(dir "${EXE}" DIRECTORY)
get_filename_component(name "${EXE}" NAME)
file(SIZE "${EXE}" unstripped)
file(WRITE "${EXE}.unstripped-size" "${unstripped}\n")

function(run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${dir}" RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed: ${error}")
    endif()
endfunction()

run("${OBJCOPY}" --only-keep-debug "${name}" "${name}.debug")
run("${STRIP}" --strip-all "${name}")
run("${OBJCOPY}" "--add-gnu-debuglink=${name}.debug" "${name}")
