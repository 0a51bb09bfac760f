/* A .COM program: one 64 KB segment, loaded by DOS at offset 100h behind the
   PSP, with CS = DS = ES = SS. Code, data, .bss and the stack all live in it;
   the start-up code clears .bss and gives DOS back what lies beyond the stack. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x1800;

PHDRS
{
  code PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  } :code
  .rodata : { *(.rodata .rodata.*) } :code
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) } :data
  . = ALIGN(16);
  __bss_start = .;
  .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) } :data
  . = ALIGN(16);
  __bss_end = .;
  __stack_top = __bss_end + STACK_SIZE;
  __program_paragraphs = (__stack_top + 15) / 16;
  ASSERT(__stack_top <= 0xFFF0, "code, data and stack must fit one 64 KB segment")
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.got .got.plt .plt) }
}
