# For the toolchain files beside it: headers, libraries and packages come
# only from the cross compiler's sysroot for kavro_triple, programs from the
# host.
set(CMAKE_FIND_ROOT_PATH /usr/${kavro_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
