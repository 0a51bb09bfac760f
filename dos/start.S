/* Where DOS enters a .COM program (CS:0100h, CS = DS = ES = SS = the PSP).
   Everything up to the processor check runs on an 8086 too, so an older PC
   gets a message instead of a crash. Then: .bss cleared, the program's own
   stack, the memory block shrunk to what the program uses (INT 21h 4Ah), and
   on to dos_start(), which never returns. */

        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        pushf                           /* the flags as DOS left them */

        /* 8086/80186: flags bits 12-15 cannot be cleared. */
        pushf
        pop     %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      not_a_386
        /* 80286 in real mode: bits 12-14 cannot be set. */
        mov     $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        test    $0x7000, %ax
        jz      not_a_386
        popf

        /* The block DOS gave us ends at the segment in PSP:0002h. */
        mov     %cs, %ax
        mov     0x0002, %bx
        sub     %ax, %bx
        cmp     $__program_paragraphs, %bx
        jb      no_memory

        cld
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb

        /* The compiled code addresses the stack with ESP: its upper half must be 0. */
        cli
        movl    $__stack_top, %esp
        sti

        mov     $__program_paragraphs, %bx      /* ES is the PSP */
        mov     $0x4A, %ah
        int     $0x21
        jc      no_memory

        calll   dos_start
1:      hlt
        jmp     1b

not_a_386:
        popf
        mov     $cpu_message, %dx
        mov     $cpu_message_end - cpu_message, %cx
        jmp     fail
no_memory:
        mov     $memory_message, %dx
        mov     $memory_message_end - memory_message, %cx
fail:
        mov     $0x40, %ah                      /* write to standard error */
        mov     $2, %bx
        int     $0x21
        mov     $0x4C7D, %ax                    /* exit, status 125 */
        int     $0x21

cpu_message:
        .ascii  "This program needs a 386 or later.\r\n"
cpu_message_end:
memory_message:
        .ascii  "Not enough memory for this program.\r\n"
memory_message_end:

        .section .note.GNU-stack, "", @progbits
