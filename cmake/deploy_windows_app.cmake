# Run by the voxate_windows_app target (cmake -P): copies what changed into the deployed folder.
# Programs and DLLs go without their debugging symbols, as a user receives them.

function(place source destination)
    if(EXISTS "${destination}" AND NOT "${source}" IS_NEWER_THAN "${destination}")
        return()
    endif()
    get_filename_component(folder "${destination}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${source}" "${destination}")
    if(STRIP AND destination MATCHES "\\.(exe|dll)$")
        execute_process(COMMAND "${STRIP}" --strip-unneeded "${destination}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
endfunction()

place("${HOST}" "${DESTINATION}/voxate.exe")
place("${APPLICATION}" "${DESTINATION}/data/app.dll")
foreach(dll IN LISTS DLLS)
    place("${QT_PREFIX}/bin/${dll}" "${DESTINATION}/${dll}")
endforeach()
# Beside the executable, where Qt looks first, as on any Windows installation of a Qt program.
foreach(plugin IN LISTS PLUGINS)
    place("${QT_PREFIX}/plugins/${plugin}" "${DESTINATION}/${plugin}")
endforeach()
file(GLOB_RECURSE resources RELATIVE "${RESOURCES}" "${RESOURCES}/*")
foreach(resource IN LISTS resources)
    place("${RESOURCES}/${resource}" "${DESTINATION}/data/resources/${resource}")
endforeach()
# The engine folder: the engine program, its model in model/, and what ENGINE lists, by name.
place("${ENGINE_PROGRAM}" "${DESTINATION}/engine/voxate-engine.exe")
file(GLOB_RECURSE model_files RELATIVE "${ENGINE_MODEL}" "${ENGINE_MODEL}/*")
foreach(file IN LISTS model_files)
    place("${ENGINE_MODEL}/${file}" "${DESTINATION}/engine/model/${file}")
endforeach()
foreach(module IN LISTS ENGINE)
    get_filename_component(name "${module}" NAME)
    place("${module}" "${DESTINATION}/engine/${name}")
endforeach()
# A folder laid out before the engine was a program of its own kept a Python engine's modules
# there; beside the program they would only mislead.
file(GLOB retired "${DESTINATION}/engine/*.py")
if(retired)
    file(REMOVE ${retired})
endif()
