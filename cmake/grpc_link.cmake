# Start-up of the plug-in is dominated by the dynamic loader when gRPC, protobuf
# and absl come as 50-odd shared libraries. With QV_STATIC_GRPC the archives that
# Debian ships beside them are linked instead; OpenSSL, zlib and libcurl stay
# shared, so each library is present once (libcurl loads the shared OpenSSL).
function(qv_define_grpc_target name)
  add_library(${name} INTERFACE)
  if(NOT QV_STATIC_GRPC)
    target_link_libraries(${name} INTERFACE gRPC::grpc++ protobuf::libprotobuf)
    return()
  endif()
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs-only-l grpc++ protobuf
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags)
  set(archives)
  set(shared OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS} rt atomic)
  set(keep_shared ssl crypto z dl rt atomic pthread)
  foreach(flag ${flags})
    if(NOT flag MATCHES "^-l(.+)$")
      continue()
    endif()
    set(lib ${CMAKE_MATCH_1})
    if(lib IN_LIST keep_shared)
      continue()
    endif()
    find_library(QV_ARCHIVE_${lib} NAMES lib${lib}.a NO_CACHE)
    if(NOT QV_ARCHIVE_${lib})
      message(FATAL_ERROR "static archive lib${lib}.a not found; run scripts/setup")
    endif()
    list(APPEND archives ${QV_ARCHIVE_${lib}})
  endforeach()
  list(REMOVE_DUPLICATES archives)
  target_include_directories(${name} INTERFACE
    $<TARGET_PROPERTY:gRPC::grpc++,INTERFACE_INCLUDE_DIRECTORIES> ${Protobuf_INCLUDE_DIRS})
  # The shared OpenSSL goes inside the group too: with --as-needed a copy that
  # CMake placed earlier on the line would otherwise be dropped before the
  # archives ask for it.
  target_link_libraries(${name} INTERFACE "-Wl,--start-group" ${archives}
    ${OPENSSL_SSL_LIBRARY} ${OPENSSL_CRYPTO_LIBRARY} "-Wl,--end-group" ${shared})
endfunction()
