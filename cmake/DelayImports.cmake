# Delay-loaded system libraries.
#
# Windows looks for a statically imported DLL that is not on its known-library
# list in the executable's own folder first, before the program has run a
# single line: a "version.dll" dropped beside a downloaded launcher would run
# inside it. The launcher therefore imports these libraries (network,
# security, version) through delay-load stubs: each is loaded on first use,
# after start-up has limited the library search to the system folder.
#
# The stubs are made here from the toolchain's own import libraries (every
# function they name; delay loading cannot carry data imports) and are put in
# a folder searched before the toolchain's, under the same names: every
# `-lcrypt32` of this build, libcurl's included, links the delayed form.
set(MC_DELAY_LOADED version wintrust crypt32 secur32 bcrypt iphlpapi wininet)
set(MC_DELAY_DIR ${CMAKE_BINARY_DIR}/delay-imports)
file(MAKE_DIRECTORY ${MC_DELAY_DIR})
foreach(lib ${MC_DELAY_LOADED})
    set(stub ${MC_DELAY_DIR}/lib${lib}.a)
    set(source /usr/${MC_TRIPLET}/lib/lib${lib}.a)
    if(NOT EXISTS ${stub} OR ${source} IS_NEWER_THAN ${stub})
        execute_process(
            COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-delay-lib ${MC_TRIPLET} ${source} ${lib}.dll ${stub}
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "could not make the delay-load stubs of ${lib}.dll")
        endif()
    endif()
endforeach()
link_directories(BEFORE ${MC_DELAY_DIR})
