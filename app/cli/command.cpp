/*
 * Turns a command's arguments into parsed options or an exit code. The constructor collects the
 * arguments, the caller adds its own options to the public parser, and Parse then reads them,
 * sending errors through Usage and the help text through HelpText. Options added after Parse would
 * be refused as unknown.
 */
#include "app/cli/command.h"

#include <QRegularExpression>
#include <QStringList>
#include <cstdio>

#include "app/cli/measure.h"

HeadlessCommand::HeadlessCommand(int &argc, char *argv[], const char *name,
                                 const QString &description)
    : name_(QString("record ") + name) {
    // Qt allows one application object per process, so an existing one is kept and app_ stays
    // null.
    if (QCoreApplication::instance() == nullptr) {
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    parser.setApplicationDescription(description);
    arguments_ << name_;
    // name_ fills the first place because QCommandLineParser skips it as the program's name.
    for (int i = 2; i < argc; i++) arguments_ << QString::fromLocal8Bit(argv[i]);
}

int HeadlessCommand::Parse(QStringList *positional, int maxPositional) {
    parser.addOption(help_);
    if (!parser.parse(arguments_)) return Usage(parser.errorText());
    if (parser.isSet(help_)) {
        std::fputs(HelpText().constData(), stdout);
        return MEASURE_EXIT_OK;
    }
    const QStringList given = parser.positionalArguments();
    if (given.size() > maxPositional) {
        return Usage("unexpected argument '" + given.at(maxPositional) + "'");
    }
    if (positional != nullptr) *positional = given;
    return -1;
}

// The parser's help names the executable's path; the command is "record NAME".
QByteArray HeadlessCommand::HelpText() const {
    QString text = parser.helpText();
    text.replace(QRegularExpression("^Usage: \\S+"), "Usage: " + name_);
    return text.toUtf8();
}

int HeadlessCommand::Usage(const QString &why) const {
    std::fprintf(stderr, "%s: %s\n\n%s", name_.toUtf8().constData(), why.toUtf8().constData(),
                 HelpText().constData());
    return MEASURE_EXIT_USAGE;
}
