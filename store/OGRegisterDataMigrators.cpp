#include "store/OGDataMigrator_v4.h"
#include "store/OGDataMigrator_v6.h"
#include "store/OGDataMigrator_v7.h"
#include "store/OGMigrationManager.h"

void OGRegisterDataMigrators(OGMigrationManager& manager)
{
    // Version 2 was never released from version 1: both go straight to 3.
    manager.setDataMigratorClass<OGDataMigrator>(1, 3);
    manager.setDataMigratorClass<OGDataMigrator>(2, 3);
    manager.setDataMigratorClass<OGDataMigrator_v4>(3, 4);
    manager.setDataMigratorClass<OGDataMigrator>(4, 5);
    manager.setDataMigratorClass<OGDataMigrator_v6>(5, 6);
    manager.setDataMigratorClass<OGDataMigrator_v7>(6, 7);
    // The repair: a copy into a fresh store that leaves damage behind.
    manager.setDataMigratorClass<OGDataMigrator>(7, 7);
}
