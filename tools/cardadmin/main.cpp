#include "CardAdmin.h"

#include <iostream>

int main(int argc, char** argv) { return cardadmin::Run(argc, argv, std::cout, std::cerr); }
