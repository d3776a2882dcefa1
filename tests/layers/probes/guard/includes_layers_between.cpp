// What the window and the command line may include: the layers from address/ up.
#include "address/AddressSource.h"
#include "config/Settings.h"
#include "publish/Publisher.h"
#include "upload/Uploader.h"
