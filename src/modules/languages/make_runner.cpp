/*
 * Chooses a runner class by language and passes it the app handle and the limits. C and C++ share
 * one class and differ in the family description given to it; JavaScript, Python and PythonML
 * share another, told apart by the language and the text for a missing interpreter.
 */
#include "modules/languages/c_family.hpp"
#include "modules/languages/interpreted.hpp"
#include "modules/languages/java.hpp"

namespace velquor::languages {

std::unique_ptr<LanguageRunner> make_runner(Language language, shell::AppHandle app, RunLimits limits) {
    using namespace detail;
    // There is no default label, so a compiler can warn when the enum gains a language without a
    // case here.
    switch (language) {
        case Language::C: return std::make_unique<CFamilyRunner>(c_family(), std::move(app), limits);
        case Language::Cpp: return std::make_unique<CFamilyRunner>(cpp_family(), std::move(app), limits);
        case Language::Java: return std::make_unique<JavaRunner>(std::move(app), limits);
        case Language::JavaScript:
            return std::make_unique<InterpretedRunner>(Interpreter{Language::JavaScript, "Node.js not found"},
                                                       std::move(app), limits);
        case Language::PHP: return std::make_unique<PhpRunner>(std::move(app), limits);
        case Language::Python:
            return std::make_unique<InterpretedRunner>(Interpreter{Language::Python, "Python not found"},
                                                       std::move(app), limits);
        case Language::PythonML:
            return std::make_unique<InterpretedRunner>(Interpreter{Language::PythonML, "Python ML not found"},
                                                       std::move(app), limits);
    }
    // Reached when the value matches no case, such as an integer cast to Language; the caller gets
    // null.
    return nullptr;
}

}  // namespace velquor::languages
