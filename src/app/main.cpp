#include "app/shell/startup.h"

int main(int argc, char** argv) {
  return app::runApplication(argc, argv);
}
