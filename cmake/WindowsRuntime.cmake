# On Windows the programs find their DLLs and Qt's plugins beside them, laid out as they are
# shipped, so the build folder runs as it is (PATH need not name the libraries' folder). The DLLs
# are taken from the folder of Qt6Core.dll, which in the cross SDK also holds FFmpeg's, libdeflate's
# and the MinGW runtime's; its FFmpeg programs stay out, so finding them beside the program stays a
# choice the tests make.
if(NOT WIN32)
    return()
endif()
get_target_property(orv_qtcore_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT orv_qtcore_dll)
    get_target_property(orv_qtcore_dll Qt6::Core LOCATION)
endif()
get_filename_component(ORV_WIN_RUNTIME_DIR "${orv_qtcore_dll}" DIRECTORY CACHE)
get_filename_component(ORV_WIN_PLUGIN_DIR "${ORV_WIN_RUNTIME_DIR}/../plugins" ABSOLUTE CACHE)

file(GLOB orv_runtime_dlls ${ORV_WIN_RUNTIME_DIR}/*.dll)
set(orv_runtime_outputs)
foreach(dll ${orv_runtime_dlls})
    get_filename_component(name ${dll} NAME)
    list(APPEND orv_runtime_outputs ${ORV_BIN_DIR}/${name})
    add_custom_command(OUTPUT ${ORV_BIN_DIR}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} ${ORV_BIN_DIR}/${name}
        DEPENDS ${dll} VERBATIM)
endforeach()
foreach(kind platforms styles imageformats)
    file(GLOB plugins ${ORV_WIN_PLUGIN_DIR}/${kind}/*.dll)
    foreach(plugin ${plugins})
        get_filename_component(name ${plugin} NAME)
        list(APPEND orv_runtime_outputs ${ORV_BIN_DIR}/${kind}/${name})
        add_custom_command(OUTPUT ${ORV_BIN_DIR}/${kind}/${name}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${plugin} ${ORV_BIN_DIR}/${kind}/${name}
            DEPENDS ${plugin} VERBATIM)
    endforeach()
endforeach()
add_custom_target(orv_windows_runtime ALL DEPENDS ${orv_runtime_outputs})
add_dependencies(orv_resources orv_windows_runtime)
