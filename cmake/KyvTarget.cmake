# What the target's ABI asks of the build (the board: 32-bit MIPS).
include(CheckCXXSourceCompiles)

# 32-bit targets: 64-bit time_t and file offsets, so the clock code lives
# past 2038 and files past 2 GB.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
  check_cxx_source_compiles("#include <ctime>\nstatic_assert(sizeof(std::time_t) == 8, \"\");\nint main() { return 0; }"
                            KYV_TIME_T_64)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(NOT KYV_TIME_T_64)
    message(FATAL_ERROR "The target's C library gives no 64-bit time_t")
  endif()
endif()

# kyv_link_atomic(<target>): links libatomic where the target has no
# lock-free 64-bit atomics of its own (32-bit MIPS: the protocol's 64-bit
# sequence counters, the double periods of the workers).
set(KYV_ATOMIC_PROBE "#include <atomic>
#include <cstdint>
std::atomic<std::uint64_t> counter{0};
std::atomic<double> period{0.1};
int main() { period.store(period.load() + 1.0); return static_cast<int>(counter.fetch_add(1) + counter.load()); }")
check_cxx_source_compiles("${KYV_ATOMIC_PROBE}" KYV_ATOMIC_BUILTIN)
if(NOT KYV_ATOMIC_BUILTIN)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${KYV_ATOMIC_PROBE}" KYV_ATOMIC_LIBATOMIC)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT KYV_ATOMIC_LIBATOMIC)
    message(FATAL_ERROR "64-bit atomics link neither alone nor with libatomic")
  endif()
endif()
function(kyv_link_atomic target)
  if(NOT KYV_ATOMIC_BUILTIN)
    target_link_libraries(${target} PUBLIC atomic)
  endif()
endfunction()
