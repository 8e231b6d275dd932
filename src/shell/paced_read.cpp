/*
 * Waits only when the flow has no room. A producer that finds room in an open flow gets `into`
 * back untouched; otherwise one read takes what gathered.
 */
#include "shell/paced_read.hpp"

#include <algorithm>

namespace velquor::shell {

runtime::Task<WaitedRead> wait_and_gather(EventFlow& flow, platform::AsyncPipeReader& reader, std::string& into,
                                          std::size_t one_read) {
    WaitedRead got;
    const bool behind = !flow.has_room();
    if (behind) co_await flow.room();
    got.gathered = behind || flow.closed();
    if (got.gathered) got.ended = reader.try_read_all(into, std::max(flow.bytes_free(), one_read));
    co_return got;
}

}  // namespace velquor::shell
