/*
 * Turns the program's arguments into the fields of one object and supplies the help text. The
 * first argument picks the form: script is handled on its own, while run and edit take their
 * positional arguments first and then share one option loop. That loop checks an option against
 * the command before reading its value. The first mistake ends parsing through fail(), which keeps
 * the message for error(). Fields filled before a mistake or a late --help keep their values, so
 * callers must check the result and help before using them.
 */
#include "CommandLine.h"

// The defaults named in this text repeat the initial values of threads and logLevel, so change
// both places together.
QString CommandLine::usage() {
    return QStringLiteral(
        "usage: quorvane run GRAPH.xml [OPTION]...\n"
        "       quorvane edit GRAPH.xml NODE [--in NODE[:PIN]=FILE.csv]... [--var NAME=VALUE]...\n"
        "                [--close-after MS] [--screenshot FILE.png]\n"
        "       quorvane script FILE.js\n"
        "       quorvane --help\n"
        "\n"
        "Runs a graph document; CSV tables feed its input pins and take its output pins.\n"
        "\n"
        "  --in NODE[:PIN]=FILE.csv   feed the table into an input pin (pin 0 when not given)\n"
        "  --out NODE[:PIN]=FILE.csv  write an output pin as a table; an unlinked output\n"
        "                             without --out goes to standard output (one at most)\n"
        "  --var NAME=VALUE           set the variable that settings name as ${NAME}\n"
        "  --no-remote                run without any network or external call\n"
        "  --threads N                threads of every action that can run in parallel (default 1)\n"
        "  --parallel NODE=N          threads of one action, in place of --threads\n"
        "  --log-level N              0 nothing, 1 errors, 2 also warnings, 3 also progress,\n"
        "                             4 also information (default)\n"
        "  --help                     show this text\n"
        "\n"
        "edit shows the property panel of the action NODE in a window; on closing it\n"
        "writes the action's settings back into the document when they were changed.\n"
        "The column choosers offer the columns of the table given with --in for the pin,\n"
        "or for a linked pin those of the table given for the linked action's pin 0.\n"
        "  --close-after MS           commit and close the panel after MS milliseconds\n"
        "  --screenshot FILE.png      save the rendered panel when it closes\n"
        "\n"
        "edit exits with 0 when done (the document written when changed), 2 when the\n"
        "document, the node or a table cannot be used or the document cannot be written.\n"
        "\n"
        "Exit status: 0 a clean run; 1 an action ended in error, a row of an input table\n"
        "could not be read, an output could not be written, or the run was stopped;\n"
        "2 a bad command line, graph document or input table.\n"
        "\n"
        "script evaluates a script with the plug-ins' script objects (such as SendMail);\n"
        "print() writes to standard output. Exit status: 0 the script ran to its end,\n"
        "1 an uncaught exception (shown with its line), 2 the file cannot be read.\n");
}

// Returns false so that a caller can store the message and leave parse() in one statement.
bool CommandLine::fail(const QString& why) {
    err = why;
    return false;
}

// Splits NODE[:PIN]=FILE: "mix:2=t.csv" gives action mix, pin 2 and file t.csv, and "mix=t.csv"
// gives pin 0. On failure *ref may be partly filled and must not be used.
bool CommandLine::parsePinRef(const QString& arg, GraphRunner::PinRef* ref) {
    int eq = arg.indexOf(QLatin1Char('='));
    // The first '=' ends the target, so a file name may contain '=' but a node name may not. An
    // '=' at either end means that the node or the file is absent.
    if (eq <= 0 || eq == arg.size() - 1) return false;
    QString target = arg.left(eq);
    ref->file = arg.mid(eq + 1);
    // The last colon starts the pin, so a node name holding a colon needs its pin spelled out:
    // "a:b:0" is pin 0 of a:b, while "a:b" fails because b is not a number.
    int colon = target.lastIndexOf(QLatin1Char(':'));
    ref->pin = 0;
    if (colon >= 0) {
        bool ok = false;
        ref->pin = target.mid(colon + 1).toInt(&ok);
        if (!ok || ref->pin < 0) return false;
        target = target.left(colon);
    }
    ref->action = target;
    // Catches a target such as ":1", which has a valid pin but no node name.
    return !target.isEmpty();
}

bool CommandLine::parse(const QStringList& args) {
    auto isHelp = [](const QString& a) { return a == QLatin1String("--help") || a == QLatin1String("-h"); };
    // The message stays empty here, unlike in the other failures, so a caller can tell a bare call
    // from a mistake.
    if (args.isEmpty()) return fail(QString());
    const bool known = args[0] == QLatin1String("run") || args[0] == QLatin1String("edit");
    // Tested before the positional arguments, so that "run --help" does not ask for a graph
    // document.
    if (isHelp(args[0]) || (known && args.size() > 1 && isHelp(args[1]))) {
        help = true;
        return true;
    }
    if (args[0] == QLatin1String("script")) {
        if (args.size() > 1 && isHelp(args[1])) {
            help = true;
            return true;
        }
        // An argument starting with "--" is taken for an option, not a file; a file named that way
        // can be given as "./--name".
        if (args.size() < 2 || args[1].startsWith(QLatin1String("--"))) return fail(QStringLiteral("no script file given"));
        if (args.size() > 2) return fail(QStringLiteral("unknown option '%1'").arg(args[2]));
        script = args[1];
        return true;
    }
    if (!known) return fail(QStringLiteral("unknown command '%1'").arg(args[0]));
    command = args[0] == QLatin1String("edit") ? Edit : Run;
    if (args.size() < 2 || args[1].startsWith(QLatin1String("--"))) return fail(QStringLiteral("no graph document given"));
    graph = args[1];
    // Index of the first option: 2 after "run GRAPH", 3 after "edit GRAPH NODE".
    int first = 2;
    if (command == Edit) {
        if (args.size() < 3 || args[2].startsWith(QLatin1String("--"))) return fail(QStringLiteral("no node given"));
        node = args[2];
        first = 3;
    }
    for (int i = first; i < args.size(); ++i) {
        const QString& a = args[i];
        QString v;
        // Takes the next argument as the option's value, whatever it looks like, even if it starts
        // with "--". Advancing i keeps the loop from reading it again as an option.
        auto value = [&] {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        // Reads v, so it must come after value(); the || chains below ensure that order. A text
        // that is no number leaves 0 in the target field, and parse() then fails.
        auto count = [&](int* out) {
            bool ok = false;
            *out = v.toInt(&ok);
            return ok;
        };
        // --in, --var and --log-level appear in neither list because both commands accept them.
        const bool runOnly = a == QLatin1String("--out") || a == QLatin1String("--no-remote") ||
                             a == QLatin1String("--threads") || a == QLatin1String("--parallel");
        const bool editOnly = a == QLatin1String("--close-after") || a == QLatin1String("--screenshot");
        // Done before any value is read, so "edit G N --threads" is reported as the wrong
        // command's option and not as a lacking number.
        if ((command == Edit && runOnly) || (command == Run && editOnly))
            return fail(QStringLiteral("%1 is not an option of %2").arg(a, args[0]));
        if (isHelp(a)) {
            help = true;
            return true;
        } else if (a == QLatin1String("--close-after")) {
            // 0 is a valid delay; -1 remains as the sign that the option was not given.
            if (!value() || !count(&closeAfterMs) || closeAfterMs < 0)
                return fail(QStringLiteral("--close-after takes a number of milliseconds from 0"));
        } else if (a == QLatin1String("--screenshot")) {
            if (!value() || v.isEmpty()) return fail(QStringLiteral("--screenshot takes FILE.png"));
            screenshot = v;
        } else if (a == QLatin1String("--no-remote")) {
            noRemote = true;
        } else if (a == QLatin1String("--in") || a == QLatin1String("--out")) {
            // Repeated options add up in the order given, even when they name the same pin.
            GraphRunner::PinRef ref;
            if (!value() || !parsePinRef(v, &ref)) return fail(QStringLiteral("%1 takes NODE[:PIN]=FILE.csv").arg(a));
            (a == QLatin1String("--in") ? inputs : outputs) << ref;
        } else if (a == QLatin1String("--var")) {
            int eq = -1;
            // The first '=' splits, so "A=b=c" sets A to "b=c" and "A=" sets it to the empty text,
            // while "=x" is refused. Giving a name again replaces its earlier value.
            if (!value() || (eq = v.indexOf(QLatin1Char('='))) <= 0) return fail(QStringLiteral("--var takes NAME=VALUE"));
            variables.insert(v.left(eq), v.mid(eq + 1));
        } else if (a == QLatin1String("--log-level")) {
            if (!value() || !count(&logLevel) || logLevel < 0) return fail(QStringLiteral("--log-level takes a number from 0"));
        } else if (a == QLatin1String("--threads")) {
            if (!value() || !count(&threads) || threads < 1) return fail(QStringLiteral("--threads takes a number from 1"));
        } else if (a == QLatin1String("--parallel")) {
            int eq = -1, n = 0;
            bool ok = value() && (eq = v.indexOf(QLatin1Char('='))) > 0;
            // toInt overwrites ok, so a bad number ends in the same message as an absent value or
            // '='. For "a=b=2" the number text is "b=2", which is refused.
            if (ok) n = v.mid(eq + 1).toInt(&ok);
            if (!ok || n < 1) return fail(QStringLiteral("--parallel takes NODE=N, N from 1"));
            parallel << qMakePair(v.left(eq), n);
        } else {
            // Surplus positional arguments also end here, such as a second graph document.
            return fail(QStringLiteral("unknown option '%1'").arg(a));
        }
    }
    return true;
}
