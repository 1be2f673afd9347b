// SLVClient: the desktop client of the keeping service.
#include <QApplication>

#include "client/ClientApp.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  zov::client::CSLVClientApp client;
  if (!client.InitInstance(argc, argv)) return 1;
  return QApplication::exec();
}
