# Reads the two name lists the export checks compare against:
#   abi          every function of the public interface (abi_names.txt)
#   implemented  the operations the subsystems implement so far, from each
#                tests/<subsystem>/exported_names.txt
# Needs TESTS_DIR (the tests source folder).
file(STRINGS ${TESTS_DIR}/abi/abi_names.txt abi)
file(GLOB implemented_lists ${TESTS_DIR}/*/exported_names.txt)
set(implemented "")
foreach(list_file ${implemented_lists})
  file(STRINGS ${list_file} names)
  list(APPEND implemented ${names})
endforeach()
list(REMOVE_DUPLICATES implemented)
