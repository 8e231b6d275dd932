// Speech commands: the speech pack, its face-check files and transcription.
#include <memory>
#include <string>
#include <vector>

#include "commands/families.hpp"
#include "modules/ai_speech/speech_commands.hpp"

namespace velquor::commands {

// Registers the speech commands. The status, download and removal bodies need only the AiRuntime
// state and return the module's task directly, each ending in a SpeechStatus; transcription also
// takes the SpeechEngine. Text arguments come before the states in the bodies, while the module
// functions want the states first.
void register_speech_commands(shell::Dispatcher& d) {
    using ai_runtime::AiRuntime;
    using ai_speech::SpeechEngine;
    using ai_speech::SpeechStatus;
    d.add("speech_status", [](std::shared_ptr<AiRuntime> ai_runtime) -> runtime::Task<SpeechStatus> {
        return ai_speech::speech_status(std::move(ai_runtime));
    });
    d.add("speech_download", [](std::shared_ptr<AiRuntime> ai_runtime) -> runtime::Task<SpeechStatus> {
        return ai_speech::speech_download(std::move(ai_runtime));
    });
    d.add("speech_remove", [](std::shared_ptr<AiRuntime> ai_runtime) -> runtime::Task<SpeechStatus> {
        return ai_speech::speech_remove(std::move(ai_runtime));
    });
    d.add("speech_face_file", [](std::string which, std::shared_ptr<AiRuntime> ai_runtime) -> runtime::Task<ipc::ByteBody> {
        // Awaited here, unlike in the neighbouring bodies, because the buffer still has to be
        // wrapped: ipc::ByteBody marks the result as bytes for the dispatcher.
        ByteBuffer bytes = co_await ai_speech::speech_face_file(std::move(ai_runtime), std::move(which));
        co_return ipc::ByteBody{std::move(bytes)};
    });
    d.add("speech_transcribe",
          [](std::string wav, std::shared_ptr<AiRuntime> ai_runtime,
             std::shared_ptr<SpeechEngine> engine) -> runtime::Task<std::string> {
              // Both states and the text are moved into the task, which may go on after this
              // lambda has returned.
              return ai_speech::speech_transcribe(std::move(ai_runtime), std::move(engine), std::move(wav));
          });
}

}  // namespace velquor::commands
