// qxsftp: the desktop SFTP client.
#include "CQXSFTPClientApp.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The names set here are what --help and --version print, so they have to be set before
    // parser.process runs.
    QApplication::setApplicationName(QStringLiteral("qxsftp"));
    QApplication::setApplicationDisplayName(QStringLiteral("QXSFTP"));
    QApplication::setApplicationVersion(QStringLiteral(QX_PRODUCT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("qxsftp"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Desktop SFTP client: stored sessions, each opened in a two-pane window.\n"
        "Settings live in $XDG_CONFIG_HOME/qxsftp, or under $QXSFTP_HOME when it is set."));
    parser.addHelpOption();
    parser.addVersionOption();
    // process answers --help and --version itself and ends the program, as it does for an unknown
    // option, so the session program below is only built for a plain start.
    parser.process(app);

    CQXSFTPClientApp program(app);
    return program.Run();
}
