#pragma once

namespace velquor::platform {

// Makes SIGPIPE ignored for the whole application, once; later calls do
// nothing. A write to a pipe whose reader is gone then fails with EPIPE
// instead of ending the application. Spawning a child or making a pipe
// writer calls it; start-up may call it earlier. Children get the default
// disposition back before their program starts.
void ignore_sigpipe();

}  // namespace velquor::platform
