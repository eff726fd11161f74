// How the zantok command words a command line it cannot use: which verb, and what is wrong.
#include "cli/usage_message.h"

#include <cctype>
#include <vector>

namespace zantok::cli {

namespace {

// The command itself, then each verb the command line reached, outermost first.
std::vector<const CLI::App*> reached(const CLI::App& app) {
    std::vector<const CLI::App*> chain{&app};
    while (!chain.back()->get_subcommands().empty())
        chain.push_back(chain.back()->get_subcommands().front());
    return chain;
}

// "import, export or list": the verbs an app offers, in the order they were added.
std::string verb_choices(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* verb :
         app.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); }))
        names.push_back(verb->get_name());
    std::string choices;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            choices += i + 1 == names.size() ? " or " : ", ";
        choices += names[i];
    }
    return choices;
}

bool offers_verbs(const CLI::App& app) {
    return app.get_require_subcommand_min() > 0;
}

// The parser's messages begin with a capital ("Could not convert: ..."); ours after a colon do
// not. An option's name ("--dir is required") stays as it is.
std::string lower_first(std::string message) {
    if (message.size() > 1 && std::isupper(static_cast<unsigned char>(message[0])) &&
        std::islower(static_cast<unsigned char>(message[1])))
        message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    return message;
}

}  // namespace

std::string verb_path(const CLI::App& app) {
    std::string path;
    const std::vector<const CLI::App*> chain = reached(app);
    for (size_t i = 1; i < chain.size(); ++i) {
        if (!path.empty())
            path += ' ';
        path += chain[i]->get_name();
    }
    return path;
}

std::string usage_problem(const CLI::App& app, const CLI::ParseError& error) {
    const std::vector<const CLI::App*> chain = reached(app);
    // What a verb did not take stays with it, and what came before the first verb with the
    // command itself; the innermost is named first.
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        const std::vector<std::string> left = (*at)->remaining();
        if (left.empty())
            continue;
        const std::string& first = left.front();
        if (first.size() > 1 && first[0] == '-')
            return "unknown option " + first;
        if (*at == chain.back() && offers_verbs(**at))
            return "unknown verb \"" + first + "\"; expected " + verb_choices(**at);
        return "unexpected argument \"" + first + "\"";
    }
    if (offers_verbs(*chain.back()))
        return "a verb is required: " + verb_choices(*chain.back());
    // "--dir: 1 required TEXT missing": the option came last, without its value.
    const std::string message = error.what();
    const size_t marker = message.find(": 1 required ");
    if (marker != std::string::npos && marker > 0 && message.find(' ') > marker &&
        message.ends_with(" missing"))
        return message.substr(0, marker) + " needs a value";
    return lower_first(message);
}

std::string usage_hint(const CLI::App& app) {
    const std::string verbs = verb_path(app);
    if (verbs.empty())
        return "Run \"zantok --help\" for the verbs and what each takes.";
    return "Run \"zantok " + verbs + " --help\" for what it takes.";
}

}  // namespace zantok::cli
