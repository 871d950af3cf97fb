#include "Unit1.h"
#include "platform/widgets/TApplication.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    TForm1 Form1;
    return application.run(Form1);
}
