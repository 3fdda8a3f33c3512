// What the headless commands share: the application object (unless the start-up made one),
// a parser of the arguments after the command's name, and their help and usage messages.
#pragma once

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <memory>

class HeadlessCommand {
public:
    // name: "measure", "selftest"; argv[1] is that name and the options follow it. The
    // application object keeps argc by reference: it must outlive the command.
    HeadlessCommand(int &argc, char *argv[], const char *name, const QString &description);

    QCommandLineParser parser;

    // Parses the options given to the parser beside the help option it adds. Returns -1 to go
    // on, or the exit code: 0 after the help, 64 after a usage message (an unknown option, or
    // more positional arguments than maxPositional, which go into positional).
    int Parse(QStringList *positional = nullptr, int maxPositional = 0);
    // One line on stderr with the help under it; returns 64.
    int Usage(const QString &why) const;
    QByteArray HelpText() const;

private:
    std::unique_ptr<QCoreApplication> app_;
    QString name_;
    QStringList arguments_;
    QCommandLineOption help_{{"h", "help"}, "Show this help."};
};
