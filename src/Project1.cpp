#include "Unit1.h"
#include "platform/sockets/Farewell.h"
#include "platform/widgets/TApplication.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    int exitCode = 0;
    {
        TForm1 Form1;
        exitCode = application.run(Form1);
    }
    // What the closed window's connections still had to send goes out first.
    farewell::finish();
    return exitCode;
}
